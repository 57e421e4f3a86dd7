#include "fx/flames.h"

void FlameRise() {}
void FlameBlur() {}
void FlameRiseReference() {}
void FlameBlurReference() {}
