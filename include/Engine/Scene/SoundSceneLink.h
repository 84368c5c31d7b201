#pragma once
// What a sound needs of the scene object it follows. The scene graph defines
// this function (as the object's world position, the translation of its world
// matrix; a camera gives its eye position).
class Object;

const float *SceneObjectWorldPosition(Object *pObject);
