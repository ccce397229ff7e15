#include "services/application_start.h"
#include "shell/main_program.h"
#include "shell/start_texts.h"

int main(int argc, char** argv)
{
    return FE::startApplication(argc, argv, startTexts, tovanelProgram(), mainProgram);
}
