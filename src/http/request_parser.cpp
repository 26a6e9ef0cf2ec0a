#include "http/request_parser.h"
