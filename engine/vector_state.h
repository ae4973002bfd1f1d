// Some libraries, the window toolkit among them, return with the upper halves of the AVX
// registers still in use. Until they are cleared, every SSE instruction of the engine pays a
// transition penalty: the statistics then run about ten times slower. The engine clears them at
// the start of its long loops.
#pragma once

namespace orvel {

// Does nothing on processors without AVX.
void clear_upper_vector_state();

}  // namespace orvel
