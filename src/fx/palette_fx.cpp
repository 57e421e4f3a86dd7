#include "fx/palette_fx.h"

void FadeInUpper() {}
void FadeOutAll() {}
void RandomLevels() {}
