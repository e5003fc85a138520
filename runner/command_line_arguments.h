#pragma once

// The arguments the application receives: the command line from its second entry on, each as
// strict UTF-8.

#include <QStringList>

#include <string>
#include <string_view>

namespace zavro::runner {

// The text when it is well-formed UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF), else an empty string.
std::string StrictUtf8OrEmpty(std::string_view text);

// argv[1..argc-1] through StrictUtf8OrEmpty, in order; the program name never.
QStringList CommandLineArgumentsUtf8(int argc, char** argv);

}  // namespace zavro::runner
