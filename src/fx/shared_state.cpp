/*
 * Defines the single effects state object that the headers' inline references bind to.
 */
#include "fx/shared_state.h"

FxState Fx;
