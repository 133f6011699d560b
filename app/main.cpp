#include "app/Driver.h"

int main(int argc, char** argv, char** envp) { return trelvix::RunDriver(argc, argv, envp); }
