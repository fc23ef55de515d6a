/*
 * Empties the hold; lofiQ = -1 makes the next run requantise.
 */
#include "engine/DrumLofi.h"

namespace zuno
{
void DrumLofi::prepare() noexcept
{
    lofiHeld = 0.0f;
    lofiCount = 0;
    lofiQ = -1.0f;
}
} // namespace zuno
