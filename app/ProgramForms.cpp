#include "app/ProgramForms.h"

#include "pipeline/Msgeventhandlers.h"
#include "rangelogs/Format.h"

namespace melvane {

std::unique_ptr<ApplicationForms> CreateProgramForms(const CommandLineArgs &args) {
    FormFactories factories;
    factories.CreateFormatForm = [](ApplicationForms &forms) -> std::shared_ptr<void> {
        auto form = std::make_shared<TFormatForm>();
        forms.MainForm->FormatForm = form.get();
        return form;
    };
    factories.CreateMsgEventHandlerForm = [](ApplicationForms &forms) -> std::shared_ptr<void> {
        static RegistryTraceSettingStore traceSetting;
        auto dispatcher = std::make_shared<TMsgEventHandlerForm>(&traceSetting);
        forms.MainForm->LogSelectForm = forms.LogSelectForm.get();
        forms.MainForm->AttachDispatcher(*dispatcher);
        return dispatcher;
    };
    std::unique_ptr<ApplicationForms> forms = CreateApplicationForms(args, factories);
    forms->MainForm->FileOverWritten = forms->FileOverWritten.get();
    return forms;
}

}  // namespace melvane
