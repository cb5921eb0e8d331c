/*
 * Defines an empty class template; the include guard ends the cycle with manager.h.
 */
#pragma once
#include "manager.h"
template <class T>
class Module {};
