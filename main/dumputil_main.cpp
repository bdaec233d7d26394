#include "main/entry.h"

int main(int argc, char** argv)
{
    return dumputil_main(argc, argv);
}
