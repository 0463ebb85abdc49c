// The road back to the page that raised a command: an answer is the page function to call (its
// dotted name, "ajax.pc_callback") and the call's string arguments. It reaches the document
// that asked (the browser and the document, whichever browser it is in) and nothing else; when
// that document is gone, nothing arrives anywhere.
//
// Thread: any; the answer is delivered on the UI thread. An empty road answers nowhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zemlo::bridge {

using PageAnswer = std::function<void(std::string function, std::vector<std::string> arguments)>;

}  // namespace zemlo::bridge
