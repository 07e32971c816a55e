// The program entry.
#include "driver.h"

int main(int argc, char** argv) { return kelver_main(argc, argv); }
