/*
 * Passes a fixed name pattern beginning with hv-test- to CTemporaryFolder.
 */
#include "tests/support/scratch_folder.h"

ScratchFolder::ScratchFolder() : CTemporaryFolder("hv-test-%%%%-%%%%-%%%%") {}
