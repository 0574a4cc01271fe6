// SPDX-License-Identifier: BSD-3-Clause
// Umbrella header: the whole interface of libkalvo (the audio files of
// libkalvo_audio are in kalvo/audiofile.h).
#ifndef KALVO_KALVO_H_
#define KALVO_KALVO_H_

#include "kalvo/helpers.h"
#include "kalvo/fft.h"
#include "kalvo/common.h"
#include "kalvo/matlabfunctions.h"
#include "kalvo/dio.h"
#include "kalvo/harvest.h"
#include "kalvo/stonemask.h"
#include "kalvo/voicing.h"
#include "kalvo/cheaptrick.h"
#include "kalvo/d4c.h"
#include "kalvo/synthesis.h"
#include "kalvo/periodicsynthesis.h"
#include "kalvo/synthesisrealtime.h"
#include "kalvo/parallel.h"
#include "kalvo/codec.h"
#include "kalvo/mcep.h"
#include "kalvo/audioio.h"
#include "kalvo/parameterio.h"
#include "kalvo/parameterstream.h"
#include "kalvo/parameterrowreader.h"
#include "kalvo/limits.h"
#include "kalvo/version.h"
#include "kalvo/status.h"
#include "kalvo/pipeline.h"

#endif  // KALVO_KALVO_H_
