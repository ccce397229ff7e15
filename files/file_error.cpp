/*
 * Joins a FileError's action, file and system error text into one line.
 */
#include "files/file_error.h"

#include <cstring>

namespace files {

std::string describe(const FileError& error)
{
    return error.action + " " + error.file + ": " + std::strerror(error.number);
}

}  // namespace files
