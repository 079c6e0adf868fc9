#pragma once
// The current sensor settings: set when a sensor type is applied (combo 1076)
// or read from the module in the "ReadSyspara" mode; enrollment, search and
// the image files read them. Process-wide like the library's own sizes.
// Any thread: reads and writes are whole copies under a lock.

namespace dactyl::device {

struct SensorSettings {
    int enrollCount = 2; // presses of an enrollment
    int maxTries = 2;
    int imageWidth = 256;
    int imageHeight = 288;
    int imageBytes = 256 * 288;
    int enrollImage = 0; // capture enrollment images with PSGetImage_Enroll
    int enrollMode = 0;
    bool readSyspara = false; // the next module reading takes the sizes from the module
};

SensorSettings CurrentSensor();
void SetCurrentSensor(const SensorSettings& settings);

} // namespace dactyl::device
