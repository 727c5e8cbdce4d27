// Runs the one exercise chosen at build time (TRELLOW_EXERCISE, 2..5).
#include "trellow.h"

#ifndef TRELLOW_EXERCISE
#define TRELLOW_EXERCISE 5
#endif

#define TRELLOW_ENTRY_OF(n) exercise_##n
#define TRELLOW_ENTRY(n) TRELLOW_ENTRY_OF(n)

int main()
{
    TRELLOW_ENTRY(TRELLOW_EXERCISE)();
}
