#include "support/client.hpp"
