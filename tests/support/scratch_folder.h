#pragma once
#include "common/system/temporaryfolder.h"

// A fresh folder under the system temporary folder for one test, removed with everything in it.
class ScratchFolder : public CTemporaryFolder
{
public:
    ScratchFolder();
};
