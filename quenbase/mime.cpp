#include "quenbase/mime.hpp"
// placeholder: implementation in progress
