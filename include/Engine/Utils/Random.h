#pragma once
// The project-wide random generator. It gives the same sequence as the Windows
// C library's rand() for the same seed: values 0..FROSTMERE_RAND_MAX, seed 1
// until FrostmereSrand is called. glibc's rand() is never used.
#define FROSTMERE_RAND_MAX 32767

// Next value of the sequence, 0 to 32767.
int FrostmereRand();

// Restarts the sequence from the seed.
void FrostmereSrand(unsigned int seed);
