#include "platform/Graphic.h"
#include "platform/Todo.h"
void TGraphic::Assign(TGraphic*) { LUMET_TODO(); }
void TGraphic::AssignTo(TGraphic*) { LUMET_TODO(); }
void TGraphic::Changed()
{
    Modified = true;
    if (OnChange) OnChange(this);
}
bool TGraphic::Equals(TGraphic* graphic) { return graphic == this; }
void TGraphic::SetTransparent(bool value) { FTransparent = value; }
void TGraphic::LoadFromFile(const std::string&) { LUMET_TODO(); }
void TGraphic::SaveToFile(const std::string&) { LUMET_TODO(); }
