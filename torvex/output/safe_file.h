// torvex writes its files through the writer of both programs
// (util/file_replacement.h): whole or not at all, beside their place.
#ifndef TORVEX_OUTPUT_SAFE_FILE_H
#define TORVEX_OUTPUT_SAFE_FILE_H

#include "util/file_replacement.h"

#include <string>

// How torvex makes a file beside: named ".torvex-", six random letters and
// suffix; an output that was write-protected during the fit is refused
// when the new block would take its place, with a message of its own.
inline util::Beside torvex_beside(const std::string &suffix = "")
{
    util::Beside how;
    how.prefix = ".torvex-";
    how.suffix = suffix;
    how.refuseProtected = false;
    return how;
}

#endif
