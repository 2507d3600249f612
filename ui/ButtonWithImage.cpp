#include "ui/ButtonWithImage.h"

#include "kit/ui/ImageView.h"

namespace vexo {

void ButtonWithImage::layoutSubviews()
{
    kit::Button::layoutSubviews();
    if (imageView()) {
        const kit::EdgeInsets imageInsets { 0, 15, 0, bounds().width() - 60 };
        const kit::EdgeInsets titleInsets { 0, -15, 0, 0 };
        // Storing an equal inset would only ask for another layout pass, on every pass.
        if (!(imageEdgeInsets() == imageInsets))
            setImageEdgeInsets(imageInsets);
        if (!(titleEdgeInsets() == titleInsets))
            setTitleEdgeInsets(titleInsets);
        return;
    }
    if (auto imageView = this->imageView())
        imageView->setImage(nullptr);
}

}
