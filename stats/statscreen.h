// The whole statistics screen, drawn from the board in the current directory.
#pragma once

// Draws everything up to the wait for a key. Answers nullptr for a complete screen, or else the
// message for the file that could not be opened, with the screen as far as it was drawn.
const char* draw_statscreen();
