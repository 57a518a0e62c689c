#include "png/VxPNG.h"
#include "platform/Todo.h"
void TVxPNG::LoadFromStream(TStream&) { LUMET_TODO(); }
void RegisterPNGGraphic() {}
void UnregisterPNGGraphic() {}
