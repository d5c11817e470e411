// Linux stand-ins for the desktop facilities the application expects.
