#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/application.h"
#include "support/log.h"

int main(int argc, char* argv[]) {
    // The generator feeds only the phase randomization of convert mode.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    try {
        Application application(argc, argv);
        application.run();
    } catch (const std::exception& error) {
        logError("%s", error.what());
        return 1;
    }
    return 0;
}
