// Each view type's own content, drawn with the painter. Filled in with the painter.
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextField.h"

namespace kit {

void Label::drawContent(Painter&) const { }
void ImageView::drawContent(Painter&) const { }
void Button::drawContent(Painter&) const { }
void ActivityIndicatorView::drawContent(Painter&) const { }
void TextField::drawContent(Painter&) const { }

}
