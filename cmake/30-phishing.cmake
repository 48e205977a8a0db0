# The analysis engine: findings and verdict, domain helpers, the three stages, analyse().
add_library(quenbase_phishing STATIC
  quenbase/phishing/findings.cpp
  quenbase/phishing/domains.cpp
  quenbase/phishing/sender.cpp
  quenbase/phishing/analyse.cpp
  quenbase/phishing/body.cpp
  quenbase/phishing/links.cpp
  quenbase/phishing/attachments.cpp
  quenbase/phishing/wording.cpp
  quenbase/phishing/anchor_scan.cpp
)
target_link_libraries(quenbase_phishing PUBLIC quenbase_mime quenbase_text)
