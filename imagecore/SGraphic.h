// TSSGraphic: the image core's abstract base graphic. It adds nothing to the
// platform's graphic; it names the family of the image core's graphics.
#pragma once

#include "platform/Graphic.h"

class TSSGraphic : public TGraphic {
};
