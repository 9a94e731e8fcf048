// The per-agent script texts spliced into the recorder template's four slots.
//
// Copilot, Antigravity and Gemini CLI send other input shapes than Claude Code, and some of them
// send inputs so large that only the kept head and the 4 KiB tail remain. These texts turn their
// input into the Claude-shaped `j` the template posts, or end the run without posting. They run
// inside the template's `go` function, so their names carry a prefix of their own (ag, co, ge)
// that no template name uses; every one keeps the hook quoting rule.
#include "integrations/recorder/agent_steps.hpp"

#include "integrations/recorder/node_command.hpp"

namespace kestrune::integrations::recorder {

namespace {

// Antigravity reads every command with `{}` on stdout as its answer; the recorder writes it
// before anything can fail, so the agent always gets it.
constexpr std::string_view kEmptyAnswer = "try{fs.writeSync(1,'{}');}catch(e){}";

// Antigravity nests its values (toolCall.name, toolCall.args.*) and may be cut off mid-command,
// so a tolerant scanner flattens the head, and the tail when the head was cut, into a table of
// dotted paths (depths 1 to 3) instead of parsing.
constexpr std::string_view kAntigravityNormaliser = R"js(const agT={};
const agP=[],agY=[];
function agX(t,i,d,T,pf,ty){
let k=null,ex=0;
for(;i<t.length;i++){
const c=t[i];
if(c==Q){
let x=i+1;
while(x<t.length){if(t[x]==B){x+=2;continue;}if(t[x]==Q)break;x++;}
const kn=typeof k=='string'&&typeof pf[d]=='string';
if(x>=t.length){if(ex==0&&kn)T['']=[pf[d]+k,i];return d;}
let v;
try{v=JSON.parse(t.slice(i,x+1));}catch(e){v=undefined;}
if(ex==1){k=typeof v=='string'?v:null;}else{if(kn&&d>=1&&d<=3)T[pf[d]+k]=v;k=null;}
i=x;
continue;
}
if(c=='{'||c=='['){
let np=null;
if(c=='{'){if(d==0)np='.';else if(ex==0&&typeof k=='string'&&typeof pf[d]=='string')np=pf[d]+k+'.';}
d++;
pf[d]=np;
ty[d]=c;
k=null;
ex=c=='{'?1:0;
continue;
}
if(c=='}'||c==']'){d--;if(d<1)return d;k=null;ex=0;continue;}
if(c==','){ex=ty[d]=='{'?1:0;k=null;continue;}
if(c==':'){ex=0;continue;}
if(ex==0&&c.trim().length>0){
let x=i;
while(x<t.length&&',}]'.indexOf(t[x])<0)x++;
if(typeof k=='string'&&typeof pf[d]=='string'&&d>=1&&d<=3){try{T[pf[d]+k]=JSON.parse(t.slice(i,x));}catch(e){}}
k=null;
i=x-1;
}
}
return d;
}
const agD=agX(s,0,0,agT,agP,agY);
const agC=agT[''];
if(agD>0){
let i=0;
while(i<ts.length&&ts[i]==B)i++;
if(ts[i]==Q)i++;
let qn=0;
for(let x=i;x<ts.length;x++){if(ts[x]==B){x++;continue;}if(ts[x]==Q)qn++;}
if(qn&1){while(i<ts.length){if(ts[i]==B){i+=2;continue;}if(ts[i]==Q){i++;break;}i++;}}
agP.length=agD+1;
agY.length=agD+1;
const agE=agX(ts,i,99,{},[],[]);
if(agE<99)agX(ts,i,99-agE,agT,agP,agY);
}
function agV(k){const v=agT['.'+k];return typeof v=='string'&&v.length>0?v:undefined;}
function agS(path){
if(Array.isArray(agC)&&agC[0]==path){for(let n=1;n<=8;n++){try{return JSON.parse(s.slice(agC[1],s.length-n)+Q);}catch(e){}}}
return undefined;
}
const agM={run_command:'Bash',write_file:'Write',write_to_file:'Write',edit_file:'Edit',replace_file_content:'Edit',multi_replace_file_content:'MultiEdit'};
const agN=agV('toolCall.name');
const agTool=(typeof agN=='string'&&Object.prototype.hasOwnProperty.call(agM,agN))?agM[agN]:undefined;
const agW=Array.isArray(j.workspacePaths)?j.workspacePaths:[];
const agSes=agV('conversationId');
let agF=agTool=='Bash'?agV('toolCall.args.Cwd'):undefined;
if(agF===undefined)agF=agV('cwd');
if(agF===undefined&&typeof agW[0]=='string'&&agW[0].length>0)agF=agW[0];
if(E=='post_tool_use'){if(agTool===undefined)return done();if(agTool=='Write'&&agT['.toolCall.args.IsArtifact']===true)return done();}
if(E=='stop'){if(agT['.fullyIdle']===true){}else return done();if(agT['.continuationActive']===true||agT['.continuation_active']===true)return done();}
if(agSes===undefined||agF===undefined)return done();
const agI={};
if(agTool=='Bash'){agI.command=agV('toolCall.args.CommandLine');if(agI.command===undefined)agI.command=agS('.toolCall.args.CommandLine');}
if(agTool===undefined||agTool=='Bash'){}else{agI.file_path=agV('toolCall.args.Path');if(agI.file_path===undefined)agI.file_path=agV('toolCall.args.TargetFile');}
if(agTool){agI.description=agV('toolCall.args.Description');if(agI.description===undefined)agI.description=agV('toolCall.args.toolSummary');}
let agU=agV('toolCall.id');
if(agU===undefined&&typeof agT['.stepIdx']=='number')agU=agSes+':'+agT['.stepIdx'];
j={session_id:agSes,cwd:agF,workspace_roots:agW,tool_name:agTool,tool_input:agI,tool_use_id:agU};
)js";

constexpr std::string_view kAntigravityPromptStep = R"js(let agR=agV('lastUserInput');
if(agR===undefined)agR=agS('.lastUserInput');
if(typeof agR=='string'&&agR.trim().length>0){}else return done();
j.prompt=agR;
)js";

// Copilot sends camel-case members and its tool arguments as JSON text inside a text; on a cut
// input the flat members that close the input are read from the tail.
constexpr std::string_view kCopilotNormaliser = R"js(function coR(k){return pm?j[k]:lz(s,k);}
function coT(k){
if(pm)return j[k];
const i=ts.lastIndexOf(Q+k+Q);
if(i<0)return undefined;
const pc=ts.slice(i).trim();
if(pc.indexOf('{')<0&&pc.indexOf('}')==pc.length-1)return lq(pc,k);
return undefined;
}
let coA=coR('toolArgs');
if(typeof coA=='string'){try{const o=JSON.parse(coA);if(o&&typeof o=='object'&&Array.isArray(o)==false)coA=o;}catch(e){}}
function coG(k,f){
if(coA&&typeof coA=='object')return coA[k];
if(pm)return undefined;
const v=f(typeof coA=='string'?coA:s,k);
if(v===undefined){}else return v;
if(typeof coA=='string'){
for(let o=0;o<8;o++){
let x=o;
while(x<ts.length){if(ts[x]==B){x+=2;continue;}if(ts[x]==Q)break;x++;}
if(ts.substr(x,14)==Q+','+Q+'toolResult'+Q){try{const r=lq(JSON.parse(Q+ts.slice(o,x)+Q),k);if(r===undefined){}else return r;}catch(e){}}
}
return undefined;
}
const ri=ts.indexOf(Q+'toolResult'+Q);
return lq(ri<0?ts:ts.slice(0,ri),k);
}
const coM={bash:'Bash',powershell:'Bash',edit:'Edit',str_replace_editor:'Edit',create:'Write'};
let coN=coR('toolName');
if(typeof coN=='string'&&Object.prototype.hasOwnProperty.call(coM,coN))coN=coM[coN];
const coP=coT('parentAgentId');
const coSub=typeof coP=='string'&&coP.length>0;
if(coSub&&(E=='stop'||E=='user_prompt_submit'))return done();
function coIn(){let v=coG('input',lz);if(v===undefined)v=coG('command',lz);return v;}
const coI={};
if(coN=='apply_patch'){
const at=typeof coA=='string'?coA.trimStart():null;
if(at===null)coI.command=coIn();
else if(pm||at.startsWith('*'))coI.command=coA;
else if(at.startsWith('{'))coI.command=coIn();
}else if(coN=='Bash'){coI.command=coG('command',lz);}
if(coN=='Edit'||coN=='Write'){coI.file_path=coG('path',lq);if(coI.file_path===undefined)coI.file_path=coG('file_path',lq);}
if(coN=='Bash')coI.description=coG('description',lq);
const coX=coR('toolResult');
let coO;
if(typeof coX=='string')coO=coX;
else if(coX&&typeof coX=='object')coO=coX.textResultForLlm;
else if(pm==0){coO=lz(s,'textResultForLlm');if(coO===undefined)coO=lz(ts,'textResultForLlm');}
j={session_id:coSub?coP:coR('sessionId'),cwd:coR('cwd'),tool_name:coN,tool_input:coI,tool_response:coO,prompt:coR('prompt'),stop_hook_active:coR('stop_hook_active'),tool_use_id:coR('toolCallId'),agent_id:coT('agentId')};
if(typeof j.session_id=='string'&&j.session_id.length>0){}else return done();
)js";

// A sub-agent's start is recorded as a session of its own, keyed by the sub-agent's id.
constexpr std::string_view kCopilotSubagentStep = R"js(j.session_id=j.agent_id;
if(typeof j.session_id=='string'&&j.session_id.length>0){}else return done();
)js";

// Gemini CLI puts a <hook_context> block in front of the developer's prompt.
constexpr std::string_view kGeminiPromptStep = R"js(if(typeof j.prompt=='string'&&j.prompt.startsWith('<hook_context>')){
const gi=j.prompt.indexOf('<',14);
const ge=gi+15;
if(gi>=14&&j.prompt.substr(gi,15)=='</hook_context>'&&j.prompt.slice(14,gi).indexOf('>')<0){
if(ge==j.prompt.length)j.prompt='';
else if(j.prompt.substr(ge,2)==N+N)j.prompt=j.prompt.slice(ge+2);
}
}
)js";

// Gemini CLI reports a shell command's output as tool_response.llmContent and its folder as
// tool_input.dir_path; on a cut input both are salvaged from the head.
constexpr std::string_view kGeminiShellStep = R"js(sd=undefined;
if(j.tool_name=='run_shell_command'){
let geO,geD;
if(pm==0){
const gk=s.indexOf(Q+'tool_response'+Q+':{'+Q+'llmContent'+Q+':'+Q);
if(gk>=0){
geO=lz(s.slice(gk,gk+16384),'llmContent');
const gb=s.slice(0,gk);
const gd=gb.indexOf(Q+'dir_path'+Q+':'+Q);
if(gd>=0)geD=lz(gb.slice(gd),'dir_path');
}
}else{
if(j.tool_response&&typeof j.tool_response=='object')geO=j.tool_response.llmContent;
if(j.tool_input&&typeof j.tool_input=='object')geD=j.tool_input.dir_path;
}
if(typeof geO=='string'&&geO.length>0)j.tool_response=geO;
if(typeof geD=='string'&&geD.length>0&&typeof j.cwd=='string'&&j.cwd.length>0)sd=pa.resolve(j.cwd,geD);
}
)js";

constexpr std::string_view kGeminiShellFolderStep = "if(typeof sd=='string'&&sd.length<=1024)p.shell_dir=sd;";

// Claude Code's and Codex's shell call start, left on disk by the call's start recorder for its
// report, before the program is asked: when that post is lost (the program down, restarting or
// hung past the recorder's deadline) the report still tells when the call began. The file is named
// by a hash of the project, session and call ids (it holds no text of the agent's) and holds only
// the time in milliseconds; a repeated start of one call keeps the first. Files of calls whose
// report never came (a call the agent refused, an agent killed) are taken away once a day old, a
// few per run from a random place in the folder, so every one is reached however many pile up.
constexpr std::string_view kLeaveCallStartStep = R"js(if(typeof p.session_id=='string'&&typeof p.tool_use_id=='string'){try{
const cd=pa.join(os.homedir(),'.kestrune','call-starts');
try{fs.mkdirSync(cd,{mode:0o700});}catch(e){}
const cf=pa.join(cd,require('crypto').createHash('sha256').update(JSON.stringify([P,p.session_id,p.tool_use_id])).digest('hex'));
try{fs.writeFileSync(cf,String(Date.now()),{mode:0o600,flag:'wx'});}catch(e){}
const cn=fs.readdirSync(cd);
const co=Math.floor(Math.random()*cn.length);
for(let i=0;i<cn.length&&i<16;i++){
let k=co+i;
if(k>=cn.length)k-=cn.length;
const f=pa.join(cd,cn[k]);
try{if(Date.now()-fs.statSync(f).mtimeMs>86400000)fs.unlinkSync(f);}catch(e){}
}
}catch(e){}}
)js";

// The report of the call takes the start its start recorder left, and the file with it.
constexpr std::string_view kCarryCallStartStep = R"js(if(typeof p.session_id=='string'&&typeof p.tool_use_id=='string'){try{
const cf=pa.join(os.homedir(),'.kestrune','call-starts',require('crypto').createHash('sha256').update(JSON.stringify([P,p.session_id,p.tool_use_id])).digest('hex'));
const cv=Number(fs.readFileSync(cf,'utf8'));
fs.unlinkSync(cf);
if(Number.isSafeInteger(cv)&&cv>0)p.call_start_ms=cv;
}catch(e){}}
)js";

// The texts joined into single lines once.
struct JoinedSteps {
    std::string antigravity = one_line(kAntigravityNormaliser);
    std::string antigravity_prompt = one_line(kAntigravityPromptStep);
    std::string copilot = one_line(kCopilotNormaliser);
    std::string copilot_subagent = one_line(kCopilotSubagentStep);
    std::string gemini_prompt = one_line(kGeminiPromptStep);
    std::string gemini_shell = one_line(kGeminiShellStep);
    std::string leave_call_start = one_line(kLeaveCallStartStep);
    std::string carry_call_start = one_line(kCarryCallStartStep);
};

const JoinedSteps& steps() {
    static const JoinedSteps joined;
    return joined;
}

}  // namespace

std::string_view output_slot(std::string_view agent, std::string_view event) {
    if (agent == "antigravity" && (event == "stop" || event == "post_tool_use" || event == "user_prompt_submit")) {
        return kEmptyAnswer;
    }
    return {};
}

std::string_view agent_normaliser(std::string_view agent) {
    if (agent == "antigravity") return steps().antigravity;
    if (agent == "copilot") return steps().copilot;
    return {};
}

EventSteps event_steps(std::string_view agent, std::string_view event) {
    if (agent == "antigravity" && event == "user_prompt_submit") {
        return {steps().antigravity_prompt, {}};
    }
    if (agent == "copilot" && event == "subagent_start") return {steps().copilot_subagent, {}};
    if (agent == "gemini" && event == "user_prompt_submit") return {steps().gemini_prompt, {}};
    if (agent == "gemini" && event == "post_tool_use") {
        return {steps().gemini_shell, kGeminiShellFolderStep};
    }
    return {};
}

std::string_view call_start_slot(std::string_view agent, std::string_view event) {
    if (agent != "claude" && agent != "codex") return {};
    if (event == "pre_tool_use") return steps().leave_call_start;
    if (event == "post_tool_use") return steps().carry_call_start;
    return {};
}

}  // namespace kestrune::integrations::recorder
