#include "shell/main_program.h"

int main(int argc, char** argv)
{
    return FE::startApplication(argc, argv, tovanelProgram(), mainProgram);
}
