#pragma once

// Every instruction record, for code that reads several families.
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsAluVideo.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsAttribute.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsBitfieldShift.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsConversion.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsFloatArithmetic.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsFloatCompare.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsFlowControl.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsIntegerArithmetic.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsIntegerCompare.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMemory.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMove.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsSurface.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsTexture.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsWarp.h"
