// Form1's start-up, its remembered fields, help, samples and output folder.

#include "form1.h"

namespace stillreel {

void Form1::Form_Load() { }
void Form1::PushButton4_Click() { }
void Form1::PushButton8_Click() { }
void Form1::PushButton9_Click() { }
void Form1::Text1_Change() { }
void Form1::Text2_Change() { }
void Form1::Text3_Change() { }
void Form1::Option1_Click() { }
void Form1::Option2_Click() { }

} // namespace stillreel
