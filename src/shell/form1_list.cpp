// Form1's commands that fill, order and empty the image list.

#include "form1.h"

namespace stillreel {

void Form1::PushButton1_Click() { }
void Form1::PushButton3_Click() { }
void Form1::PushButton5_Click() { }
void Form1::PushButton6_Click() { }
void Form1::PushButton7_Click() { }

} // namespace stillreel
