#pragma once

#include <string>

namespace vexo {

// What a scene has been handed from outside and not yet acted on: the image address of the
// last incoming link and the type of the last quick action or intent; empty means none. The
// scene delegate records them; the main screen of that scene (and of no other) reads them,
// and empties a field when it starts what it asks for, so a later rebuild of the root does
// not start it again.
class HandOverFields {
public:
    virtual ~HandOverFields() = default;

    std::string imageURLFromExternalApps;
    std::string quickActionType;
};

}
