/*
 * Gives each new pair its own zero-filled buffers of the standard sizes.
 */
#include "host/config/KeyPair.h"

KeyPair::KeyPair() : key_(kKeySize, 0), iv_(kIvSize, 0) {}
