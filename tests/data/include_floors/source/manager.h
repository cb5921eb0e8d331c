/*
 * Declares an empty class deriving from a template instantiated with itself; module.h includes
 * this header back.
 */
#pragma once
#include "module.h"
class Manager : public Module<Manager> {};
