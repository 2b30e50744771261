// Descriptors 0, 1 and 2 are the console's and the error messages' by convention. A
// program started with one of them closed would hand that number to the next file it
// opens: the serial line would then be read as the keyboard, or the sign-on written
// onto it. Each closed one is given /dev/null before anything else is opened.
#pragma once

namespace vandro {

// False when one of them is closed and /dev/null could not be put in its place.
bool guardStandardDescriptors();

}  // namespace vandro
