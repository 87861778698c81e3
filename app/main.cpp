#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>

#include "app/application.h"
#include "formats/output_file.h"
#include "support/log.h"
#include "support/memory_budget.h"

int main(int argc, char* argv[]) {
    // The generator feeds only the phase randomization of convert mode.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A failed allocation names the work that ran out instead of escaping as std::bad_alloc.
    installOutOfMemoryHandler();
    // An interrupted run leaves no temporary file beside its outputs.
    temporaries::removeOnSignals();
    try {
        Application application(argc, argv);
        application.run();
    } catch (const std::bad_alloc&) {
        memoryExhausted();
    } catch (const std::exception& error) {
        logError("%s", error.what());
        return 1;
    }
    return 0;
}
