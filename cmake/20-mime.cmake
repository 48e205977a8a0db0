# The Internet message parser.
add_library(quenbase_mime STATIC
  quenbase/mime.cpp
  quenbase/mime_codec.cpp
  quenbase/mime_params.cpp
  quenbase/mime_address.cpp
)
target_link_libraries(quenbase_mime PUBLIC quenbase_text)
