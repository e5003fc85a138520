// Compiles the test programs' precompiled headers (support/precompiled.h); nothing of its own.
