#include "quenbase/phishing/checks.hpp"
#include "quenbase/phishing/domains.hpp"
// placeholder: implementation in progress
