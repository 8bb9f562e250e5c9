#include "app/Forms.h"

#include "platform/DebugOutput.h"

namespace melvane {

std::unique_ptr<ApplicationForms> CreateApplicationForms(const CommandLineArgs &args, const FormFactories &factories) {
    auto forms = std::make_unique<ApplicationForms>();
    ApplicationForms &f = *forms;
    f.App.Title = ApplicationTitle;

    f.MainForm = std::make_unique<TMainForm>(f.App, f.Session, args);
    TMainForm &main = *f.MainForm;
    f.ProgressForm = std::make_unique<TProgressForm>(main);
    main.ProgressForm = f.ProgressForm.get();
    f.TimeForm = std::make_unique<TTimeForm>();
    f.TimeForm->SetHost(&main);
    main.TimeForm = f.TimeForm.get();
    f.LogSelectForm = std::make_unique<TLogSelectForm>();
    if (factories.CreateFormatForm) f.FormatForm = factories.CreateFormatForm(f);

    // Sizes the definition stores; it shows its own message when the tables fail. Not when
    // the main window's start refused the tables already: its line said why.
    f.DBmanagerForm = std::make_unique<TDBmanagerForm>(f.Session);
    f.DBmanagerForm->AdvancedMode = main.AdvancedMode;
    if (!f.App.Terminated && !f.DBmanagerForm->FormCreate()) f.App.Terminate(StartupFailureExitCode);
    f.LogSelectForm->DBmanagerForm = f.DBmanagerForm.get();

    f.AboutBox = std::make_unique<TAboutBox>(main.AdvancedMode);
    f.RegManager = std::make_unique<TRegManager>(main);
    f.ObsForm = std::make_unique<TObsForm>(*f.RegManager);
    f.NavForm = std::make_unique<TNavForm>(*f.RegManager);
    main.RegManager = f.RegManager.get();
    main.ObsForm = f.ObsForm.get();
    main.NavForm = f.NavForm.get();
    f.WeekRolloverForm = std::make_unique<TWeekRolloverForm>();
    if (factories.CreateMsgEventHandlerForm) f.MsgEventHandlerForm = factories.CreateMsgEventHandlerForm(f);
    f.FileOverWritten = std::make_unique<TFileOverWritten>(main);
    return forms;
}

ApplicationForms::~ApplicationForms() {
    FileOverWritten.reset();
    // The main window outlives the forms it points to.
    if (MainForm) {
        MainForm->MsgEventHandlerForm = nullptr;
        MainForm->ObsForm = nullptr;
        MainForm->NavForm = nullptr;
        MainForm->RegManager = nullptr;
    }
    MsgEventHandlerForm.reset();
    WeekRolloverForm.reset();
    NavForm.reset();
    ObsForm.reset();
    // Saves the header items, then the last source file and the RINEX version.
    RegManager.reset();
    AboutBox.reset();
    if (DBmanagerForm && LogSelectForm && DBmanagerForm->Initialized() && LogSelectForm->LogListFilled)
        DBmanagerForm->FormDestroy(LogSelectForm->StringGrid1);
    DBmanagerForm.reset();
    FormatForm.reset();
    LogSelectForm.reset();
    TimeForm.reset();
    ProgressForm.reset();
    if (MainForm) {
        MainForm->TimeForm = nullptr;
        MainForm->ProgressForm = nullptr;
        MainForm->FormDestroy();
    }
    MainForm.reset();
}

}  // namespace melvane
