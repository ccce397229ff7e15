// A test program, never shipped: runs a program on a kernel that looks as if it lacked Landlock or
// refused seccomp filters (tests/support/pretend_kernel.h), for the tests of what the built
// program does there.
//
//   kernel_without landlock|seccomp PROGRAM [ARG...]

#include "tests/support/pretend_kernel.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3 || !testkit::pretendKernelWithout(argv[1])) {
        std::fprintf(stderr, "usage: kernel_without landlock|seccomp PROGRAM [ARG...]\n");
        return 125;
    }
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
}
