# The Internet message parser.
add_library(quenbase_mime STATIC quenbase/mime.cpp)
target_link_libraries(quenbase_mime PUBLIC quenbase_text)
