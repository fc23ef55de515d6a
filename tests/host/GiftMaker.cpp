// Makes a gift edition of the built plug-in files for the host tests, the
// way the gift dialog does: the processor's own state (with one parameter
// moved away from its default and a preset name of its own), the editor's
// look and a photo. Runs in a private HOME and TMPDIR of its own, copies
// the ZIP into the output folder, unpacks it there and writes what a host
// must find.
//
//   zuno_gift_maker <output folder> <VST3 module> <CLAP file or -> <app or ->
//
// <output folder>/expect.txt, one record per line, fields separated by tabs:
//   D <gift folder>   V <preset name>   P <parameter name> <value 0..1>
//   K <settings attribute> <value>
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "media/Gift.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
juce::File optionalFile (const char* arg)
{
    return std::string (arg) == "-" ? juce::File() : juce::File (juce::String::fromUTF8 (arg));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: %s <output folder> <VST3 module> <CLAP file or -> <app or ->\n", argv[0]);
        return 2;
    }
    const juce::File outDir (juce::String::fromUTF8 (argv[1]));
    zuno::gift::ModuleFiles modules { optionalFile (argv[2]), optionalFile (argv[3]), optionalFile (argv[4]) };

    const char* tmp = std::getenv ("TMPDIR");
    std::string home = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zunotest-giftmaker-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);
    for (auto* v : { "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (v);
    ztest::seedProductFolder();
    const auto staging = juce::File (juce::String (home)).getChildFile ("tmp");
    staging.createDirectory();
    setenv ("TMPDIR", staging.getFullPathName().toRawUTF8(), 1);

    int rc = 1;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        zuno::gift::Request request;
        request.to = "Anna";
        request.from = "Bas";
        request.message = "Veel plezier!";

        // The sound: a processor's state with a continuous parameter moved.
        juce::String paramName;
        float paramValue = 0.0f;
        {
            std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
            for (auto* prm : p->getParameters())
            {
                if (prm->isDiscrete() || prm->isBoolean() || prm->getNumSteps() < 1000)
                    continue;
                const float target = prm->getDefaultValue() < 0.5f ? 0.8125f : 0.1875f;
                prm->setValueNotifyingHost (target);
                paramName = prm->getName (1024);
                paramValue = prm->getValue();
                break;
            }
            if (auto* z = dynamic_cast<ZunoVSTProcessor*> (p.get()))
                request.state = z->createStateXml();
        }
        if (request.state == nullptr || paramName.isEmpty())
            return 3;
        request.state->setAttribute ("presetName", "Voor Anna");

        request.settings = std::make_unique<juce::XmlElement> ("ZunoVSTSettings");
        request.settings->setAttribute ("bgDim", 0.6);
        request.settings->setAttribute ("panelAlpha", 0.2);
        request.settings->setAttribute ("theme", 3);
        request.settings->setAttribute ("scale", 1.0);

        request.photo = staging.getChildFile ("photo.jpg");
        {
            juce::Image img (juce::Image::RGB, 3000, 1800, true);
            juce::Graphics g (img);
            g.fillAll (juce::Colours::teal);
            juce::FileOutputStream out (request.photo);
            juce::JPEGImageFormat().writeImageToStream (img, out);
        }

        juce::File zip;
        const auto result = zuno::gift::build (request, modules, {}, zip);
        if (result.failed())
        {
            std::fprintf (stderr, "gift: %s\n", result.getErrorMessage().toRawUTF8());
            return 4;
        }
        juce::ZipFile archive (zip);
        if (! outDir.createDirectory() || ! zip.copyFileTo (outDir.getChildFile (zip.getFileName()))
            || archive.getNumEntries() == 0 || ! archive.uncompressTo (outDir, true).wasOk())
            return 5;

        std::ofstream out (outDir.getChildFile ("expect.txt").getFullPathName().toStdString(), std::ios::trunc);
        out << "D\t" << outDir.getChildFile ("ZunoVST voor Anna").getFullPathName() << "\n";
        out << "V\tVoor Anna\n";
        out << "P\t" << paramName << "\t" << paramValue << "\n";
        for (auto* a : { "bgDim", "panelAlpha", "theme" })
            out << "K\t" << a << "\t" << request.settings->getStringAttribute (a) << "\n";
        rc = out.good() ? 0 : 1;
    }
    juce::File (juce::String (home)).deleteRecursively();
    return rc;
}
