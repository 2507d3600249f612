/*
 * Base defaults: no outlets, actions or keys, where subclasses' fall-through calls end.
 */
#include "kit/ui/Object.h"

namespace kit {

bool Object::connectOutlet(std::string_view, const std::shared_ptr<Object>&)
{
    return false;
}

Object::Action Object::actionForSelector(std::string_view)
{
    return {};
}

KeyValueResult Object::setValueForKey(std::string_view, const std::any&)
{
    return KeyValueResult::UnknownKey;
}

}
