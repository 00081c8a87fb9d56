#include "platform/Console.h"

namespace platform {

// Standard output and error are the terminal's, a file or a pipe already.
void AttachParentConsole() {}

}  // namespace platform
