/*
 * Turns a FileError into one line of text, for developers or for users.
 */
#include "failures/file_error.h"

#include <cstring>

namespace failures {

std::string describe(const FileError& error)
{
    // strerrordesc_np gives null for a number it does not know, which then reads "error 9999".
    const char* text = strerrordesc_np(error.number);
    return error.action + " " + error.file + ": " +
           (text != nullptr ? text : "error " + std::to_string(error.number));
}

std::string systemDetail(const FileError& error)
{
    const char* name = strerrorname_np(error.number);
    return error.file + ": " + std::strerror(error.number) + " (" +
           (name != nullptr ? name : "errno " + std::to_string(error.number)) + ")";
}

}  // namespace failures
