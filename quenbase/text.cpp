#include "quenbase/text.hpp"
// placeholder: implementation in progress
