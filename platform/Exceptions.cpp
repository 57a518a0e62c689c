/*
 * Throws the platform's standard errors with fixed messages, so callers need no text of their own.
 */
#include "platform/Exceptions.h"

void RaiseOutOfMemory() { throw EOutOfMemory("Out of memory"); }
void RaiseIntOverflow() { throw EIntOverflow("Integer overflow"); }
void RaiseReadError() { throw EReadError("Stream read error"); }
void RaiseWriteError() { throw EWriteError("Stream write error"); }
