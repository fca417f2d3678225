#include "server/ServerMain.h"

int main(int argc, char* argv[])
{
    return Vorn::Server::RunMain(argc, argv);
}
