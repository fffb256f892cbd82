// Form1's create-video command.

#include "form1.h"

namespace stillreel {

void Form1::PushButton2_Click() { }

} // namespace stillreel
