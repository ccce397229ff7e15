/*
 * Gives the six edit-box bindings their one definition, each default-constructed.
 */
#include "listgen/edit_boxes.h"

FE::Binding EDIT1;
FE::Binding EDIT2;
FE::Binding EDIT3;
FE::Binding EDIT4;
FE::Binding EDIT5;
FE::Binding EDIT6;
