/* SPDX-License-Identifier: BSD-3-Clause */
/* `kalvo resynth IN -o OUT --pitch 3 --formant 1.1` through the installed
   C interface, after checking that bad arguments are refused with a status
   and a text and leave their outputs alone. */
#include <kalvo/audiofile.h>
#include <kalvo/pipeline.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Yields 1 only when the code matches and its text is neither empty nor the text of KALVO_OK. Any
   mismatch is printed with what and yields 0, so the caller can gather results with &=. */
static int Refused(KalvoStatus status, KalvoStatus expected, const char *what) {
  if (status == expected && strlen(KalvoStatusText(status)) > 0 &&
      strcmp(KalvoStatusText(status), KalvoStatusText(KALVO_OK)) != 0)
    return 1;
  fprintf(stderr, "%s: status %d (%s), expected %d\n", what, (int)status,
          KalvoStatusText(status), (int)expected);
  return 0;
}

/* The &= does not short-circuit, so each check runs even after an earlier one failed and a single
   run reports every mismatch seen by Refused. */
static int BadArgumentsAreRefused(const double *x, int x_length, int fs) {
  KalvoAnalysisSettings a;
  KalvoTransformSettings t;
  KalvoParameterSet set;
  double y[4] = {7.0, 7.0, 7.0, 7.0};
  int ok = 1;
  KalvoInitializeAnalysisSettings(&a);
  KalvoInitializeParameterSet(&set);
  ok &= Refused(KalvoAnalyze(NULL, x_length, fs, &a, &set), KALVO_ERROR_ARGUMENT, "null x");
  ok &= Refused(KalvoAnalyze(x, x_length, 4000, &a, &set), KALVO_ERROR_ARGUMENT, "fs 4000");
  /* x, x_length and fs are the real input again, which leaves the floor as the one setting moved
     from its initial value. */
  a.f0_floor = 600.0;
  ok &= Refused(KalvoAnalyze(x, x_length, fs, &a, &set), KALVO_ERROR_ARGUMENT, "floor 600");
  /* Three refused analyses must leave the set as it was initialised, with null pointers. */
  ok &= set.internal == NULL && set.f0 == NULL;
  KalvoInitializeTransformSettings(&t);
  t.pitch = 40.0;
  ok &= Refused(KalvoTransform(&t, &set), KALVO_ERROR_ARGUMENT, "empty set");
  ok &= Refused(KalvoSynthesize(&set, 4, 1, y), KALVO_ERROR_ARGUMENT, "synthesis of nothing");
  /* y was filled with 7.0 beforehand, so a write to its first or last sample by the refused
     synthesis would show here. */
  ok &= y[0] == 7.0 && y[3] == 7.0;
  ok &= Refused(KalvoWriteAudio("out.mp4", y, 4, 16000, 0), KALVO_ERROR_FORMAT, ".mp4");
  ok &= Refused(KalvoReadParameterSet("no/such/prefix", &set), KALVO_ERROR_OPEN, "no set");
  ok &= strcmp(KalvoStatusText(12345), "unknown status") == 0;
  return ok;
}

int main(int argc, char **argv) {
  double *x = NULL, *y = NULL;
  int x_length = 0, fs = 0, y_length;
  KalvoParameterSet set;
  KalvoAnalysisSettings resynth;
  KalvoTransformSettings t;
  KalvoTransformSettings wild;
  KalvoStatus status;
  if (argc != 3) return 2;
  status = KalvoReadAudio(argv[1], &x, &x_length, &fs);
  if (status != KALVO_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], KalvoStatusText(status));
    return 1;
  }
  if (!BadArgumentsAreRefused(x, x_length, fs)) return 1;

  KalvoInitializeParameterSet(&set);
  /* The analysis `kalvo resynth` runs. */
  KalvoInitializeAnalysisSettings(&resynth);
  resynth.f0_method = KALVO_F0_DIO;
  resynth.contour = KALVO_CONTOUR_PERIODS;
  resynth.periodicity = KALVO_PERIODICITY_INPUT;
  status = KalvoAnalyze(x, x_length, fs, &resynth, &set);
  if (status == KALVO_OK) {
    /* A refused transform leaves the set as it was. */
    const int frames = set.f0_length;
    /* The middle frame serves as a witness: its F0 and the frame count are compared after the
       refused transform. */
    const double f0 = set.f0[frames / 2];
    KalvoInitializeTransformSettings(&wild);
    wild.speed = 5.0;
    if (KalvoTransform(&wild, &set) != KALVO_ERROR_ARGUMENT || set.f0_length != frames ||
        set.f0[frames / 2] != f0)
      return 1;
    KalvoInitializeTransformSettings(&t);
    t.pitch = 3.0;
    t.formant = 1.1;
    status = KalvoTransform(&t, &set);
  }
  /* The factor is 1.0 because t changes only pitch and formant. */
  y_length = KalvoTransformedLength(x_length, 1.0);
  /* At least one element is requested, since malloc(0) may return null and would then be taken for
     a lack of memory. */
  y = (double *)malloc(sizeof(double) * (size_t)(y_length > 0 ? y_length : 1));
  /* From here each step runs only while status is still KALVO_OK, so the first failure is the one
     printed and the releases at the end are still reached. */
  if (status == KALVO_OK) status = y == NULL ? KALVO_ERROR_MEMORY
                                             : KalvoSynthesize(&set, y_length, 0, y);
  if (status == KALVO_OK) status = KalvoKeepLevel(x, x_length, fs, y, y_length);
  if (status == KALVO_OK) status = KalvoWriteAudio(argv[2], y, y_length, fs, 0);
  if (status != KALVO_OK) fprintf(stderr, "%s\n", KalvoStatusText(status));
  KalvoFreeParameterSet(&set);
  KalvoFreeAudio(x);
  free(y);
  return status == KALVO_OK ? 0 : 1;
}
