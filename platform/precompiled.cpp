// Compiles the precompiled headers of the targets without Qt (precompiled.h); nothing of its own.
