#include "supporto/esegui.hpp"
